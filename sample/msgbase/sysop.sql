sample sysop base
