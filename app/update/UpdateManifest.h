// The release record lives with the update engines; the app's views include
// it from here.
#pragma once

#include "core/update/UpdateManifest.h"
