// Placeholder until the strip generator lands.
#include "mesh/stripe.h"
