// Local login at the console, for a sysop trying the door without a modem.
#pragma once

void LocalLogin();
