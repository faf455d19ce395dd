sample localchat base
