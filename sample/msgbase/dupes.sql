sample dupes base
