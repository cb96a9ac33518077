// SPDX-License-Identifier: MIT
// Whether this Windows program runs under Wine. Kept apart from the port
// class's header: <windows.h> defines NOPARITY, ONESTOPBIT and the like as
// macros, which clash with the class's constants of the same names.
#pragma once

bool runningUnderWine();
