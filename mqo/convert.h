// The whole conversion of modelname.mqo into modelname.tgc.
#pragma once

#include "mqo/reader.h"  // mirrormode

// How one conversion runs; the defaults are the plain command line's.
struct convertoptions {
    float scale = 1.0f;
    const char* output = nullptr;   // document path; null: modelname.tgc beside the input
    unsigned jobs = 0;              // worker threads; 0: the hardware's threads
    mirrormode mirrors = mirrormode::keep;
    bool wait = true;               // closing prompt and wait for Enter
};

// Returns the exit status: 0, or -1 when the input cannot be opened or the
// document cannot be written.
int convertmqo(const char* modelname, const convertoptions& options);
