sample badmsgs base
