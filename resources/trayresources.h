#pragma once
// Registers the tray program's pictures (":/1/", ":/2/", ":/3/" by screen
// density). Safe to call any number of times from any thread.
void kestruneInitTrayResources();
