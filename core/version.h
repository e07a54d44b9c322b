// The converter's version (the banner, --version, the inspector's page).
#pragma once

inline constexpr const char* kversion = "5.5.0.3";
