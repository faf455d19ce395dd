sample fidotest base
