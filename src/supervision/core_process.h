// CoreProcessSlot and the two operations that change it. Both run on request
// threads and block them: for the slot's lock, for process creation and for
// the end of a terminated core. The lock order is slot, then core log; and
// slot, then record queue: a start or stop posts its record line with the
// slot's lock held, and neither the log nor the queue takes the slot's lock.
#pragma once

#include <string>

#include "record/service_record.h"
#include "supervision/start_params.h"

namespace orvane::supervision {

// Checks the path, ends the running core and launches the new one with its
// standard error captured. The reply text is empty on success; otherwise it is
// the validation failure, the path refusal or the launch error. `asked_over`
// is the request's connection, for the record.
std::string start_core(StartParams params, const record::AskedOver& asked_over);

// Ends the core started last, if any, and waits until it has ended. The reply text
// is always empty.
std::string stop_core(const record::AskedOver& asked_over);

}  // namespace orvane::supervision
