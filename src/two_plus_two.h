// The function the built-in self-check exercises.
#pragma once

int twoPlusTwo();
