// interrupt.h - a request to stop a run, made from a signal handler or
// another thread and honoured by the long loops between their steps.
#ifndef PAIRGIBBS_HOST_UTIL_INTERRUPT_H
#define PAIRGIBBS_HOST_UTIL_INTERRUPT_H

namespace pairgibbs::host {

// Asks every run in the process to stop at its next check; safe to call
// from a signal handler (a lock-free atomic store). The request stays
// until clear_interrupt().
void request_interrupt() noexcept;
void clear_interrupt() noexcept;
bool interrupt_requested() noexcept;

// Throws interrupted_error while a stop is requested. The chains call it
// between chunks of sweeps, the exact engines and the regression at every
// evaluation of the likelihood: a relaxed load, cheap enough for any loop.
void stop_if_interrupted();

}  // namespace pairgibbs::host

#endif
