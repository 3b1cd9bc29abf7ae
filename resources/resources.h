#pragma once
// Registers the main program's resources (pictures, rules catalogue). Safe to
// call any number of times from any thread.
void kestruneInitResources();
