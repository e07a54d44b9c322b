// The whole conversion of modelname.mqo into modelname.tgc.
#pragma once

// Returns the exit status: 0, or -1 when the input cannot be opened or the
// document cannot be written.
int convertmqo(const char* modelname, float scale);
