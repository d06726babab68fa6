// host_internal.h: what the files of the start-up core share among
// themselves and not with hosts.
#pragma once
#include "objengine.h"

// Points every row of the selected IniOptionTable at its field of image.
void bindIniTargets(ImageRecord* image);
// Whether the selected variant has the option "-ini:".
bool hostTakesIniOption();
