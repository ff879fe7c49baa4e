// The program's version, in one place: the version block is built from it.
// Read by the resource compiler as well as C++, so it holds nothing but
// preprocessor definitions.
#ifndef TARNIVEL_UPDATER_VERSION_H
#define TARNIVEL_UPDATER_VERSION_H

#define TARNIVEL_UPDATER_VERSION_MAJOR 4
#define TARNIVEL_UPDATER_VERSION_MINOR 0
#define TARNIVEL_UPDATER_VERSION_RELEASE 62
#define TARNIVEL_UPDATER_VERSION_BUILD 0

#define TARNIVEL_UPDATER_STRINGIZE_(x) #x
#define TARNIVEL_UPDATER_STRINGIZE(x) TARNIVEL_UPDATER_STRINGIZE_(x)
#define TARNIVEL_UPDATER_VERSION_TEXT                         \
    TARNIVEL_UPDATER_STRINGIZE(TARNIVEL_UPDATER_VERSION_MAJOR) "."   \
    TARNIVEL_UPDATER_STRINGIZE(TARNIVEL_UPDATER_VERSION_MINOR) "."   \
    TARNIVEL_UPDATER_STRINGIZE(TARNIVEL_UPDATER_VERSION_RELEASE) "." \
    TARNIVEL_UPDATER_STRINGIZE(TARNIVEL_UPDATER_VERSION_BUILD)

// The ProductVersion string has always read 1.0.0.0 while the numeric
// product version follows the file version; tools that compare versions
// read the numbers, so the string stays as it is.
#define TARNIVEL_UPDATER_PRODUCT_VERSION_TEXT "1.0.0.0"

#define TARNIVEL_UPDATER_DESCRIPTION "Tarnivel Updater"
#define TARNIVEL_UPDATER_COMPANY "Tarnivel Software"
#define TARNIVEL_UPDATER_COPYRIGHT "Copyright (C) Tarnivel Software. All rights reserved."

#endif
