#include "app/driver.h"

int main() { RunTagdrop(); }
