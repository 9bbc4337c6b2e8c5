/*
 * Yields the constant 4 from two literals, touching no state.
 */
#include "two_plus_two.h"

int twoPlusTwo() { return 2 + 2; }
