// The programs' version: the door's banner and title, the setup program's
// notice, every program's --version and the packages all show this one.
// CMake reads it from here for the packages and manual pages.
#pragma once

#define VELMORA_VERSION "1.4"
