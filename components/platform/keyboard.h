#pragma once

// Key polling on the console. Standard input that is no terminal never has a key pressed, nor
// does a terminal while the program runs in its background: the program then leaves it alone.

// True when a key is waiting; never waits, never echoes.
bool KeyPressed();

// The next waiting key, -1 when none is waiting.
int ReadKey();

// What a wait can watch for keys: the descriptor of the console's input, -1 when no key is ever
// pressed.
int KeyWaitHandle();
