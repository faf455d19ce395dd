sample netmail base
