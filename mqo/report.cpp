/*
 * Logs a report's messages in order; "%s" keeps their percent signs literal.
 */
#include "mqo/report.h"

#include "platform/log.h"

void printreport(const tmreport& report) {
    for (const tmmessage& m : report.messages) logprint(m.level == tmlevel::error, m.module, "%s", m.text.c_str());
}
