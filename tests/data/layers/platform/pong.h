// The second unit's header, which includes nothing of its folder.
#pragma once
