/*
 * Starts the program; a value that run returns becomes the exit status.
 */
#include "app/run.h"

int main() { return selvane::app::run(); }
