// The whole conversion of modelname.mqo into modelname.tgc.
#pragma once

#include "mqo/reader.h"  // mirrormode

// How one conversion runs; the defaults are the plain command line's.
struct convertoptions {
    float scale = 1.0f;
    const char* output = nullptr;   // document path; null: modelname.tgc beside the input
                                    // (.tgb and .tgt, when written, go beside it)
    unsigned jobs = 0;              // worker threads; 0: the hardware's threads
    mirrormode mirrors = mirrormode::keep;
    bool wait = true;               // closing prompt and wait for Enter
    bool strict = false;            // status 2 when the verdict counted errors
    const char* log = nullptr;      // log file for the driver to start; null: tm.log
};

// modelname is the model's path and name, with or without its .mqo (any
// case): "car" reads car.mqo, "car.MQO" reads car.MQO; both write car.tgc.
// Returns the exit status: 0; -1 when the input is missing or cannot be
// read, or the document cannot be written; 2 with strict when the verdict
// counted errors (the document is written all the same).
int convertmqo(const char* modelname, const convertoptions& options);
