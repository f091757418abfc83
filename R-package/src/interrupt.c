/* interrupt.c - a long call of the C API on a thread of its own, so that
 * R's thread can see a Ctrl-C while the call runs and ask it to stop. R
 * acts on an interrupt only when its thread checks for one; a call made
 * on that thread would hold the Ctrl-C back until it returned. */
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "glue.h"

typedef struct {
  int (*work)(void *);
  void *context;
  int status;
  int done;
  pthread_mutex_t lock;
  pthread_cond_t finished;
} job;

static void *run_job(void *p) {
  job *j = p;
  const int status = j->work(j->context); /* touches nothing of R's */
  pthread_mutex_lock(&j->lock);
  j->status = status;
  j->done = 1;
  pthread_cond_signal(&j->finished);
  pthread_mutex_unlock(&j->lock);
  return NULL;
}

static void check_interrupt(void *unused) {
  (void)unused;
  R_CheckUserInterrupt(); /* jumps out of R_ToplevelExec on a Ctrl-C */
}

int pg_interruptible(int (*work)(void *), void *context, int *interrupted) {
  job j;
  j.work = work;
  j.context = context;
  j.status = PAIRGIBBS_OK;
  j.done = 0;
  pthread_mutex_init(&j.lock, NULL);
  pthread_cond_init(&j.finished, NULL);
  *interrupted = 0;
  pthread_t thread;
  if (pthread_create(&thread, NULL, run_job, &j) != 0) {
    /* No thread to be had: the call runs here, to its end. */
    j.status = work(context);
  } else {
    pthread_mutex_lock(&j.lock);
    while (!j.done) {
      struct timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += 50 * 1000 * 1000; /* R looks every 50 ms */
      if (until.tv_nsec >= 1000 * 1000 * 1000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000 * 1000 * 1000;
      }
      const int waited = pthread_cond_timedwait(&j.finished, &j.lock, &until);
      if (j.done || *interrupted || waited != ETIMEDOUT) continue;
      pthread_mutex_unlock(&j.lock);
      if (!R_ToplevelExec(check_interrupt, NULL)) {
        *interrupted = 1;
        pairgibbs_interrupt(); /* the call stops at its next check */
      }
      pthread_mutex_lock(&j.lock);
    }
    pthread_mutex_unlock(&j.lock);
    pthread_join(thread, NULL);
  }
  pthread_mutex_destroy(&j.lock);
  pthread_cond_destroy(&j.finished);
  if (*interrupted || j.status == PAIRGIBBS_ERR_INTERRUPTED) {
    /* The request has done its work; the next call must not see it. */
    pairgibbs_interrupt_clear();
    *interrupted = 1;
  }
  return j.status;
}

SEXP pg_interrupted(void) {
  return pg_failure(PAIRGIBBS_ERR_INTERRUPTED, "interrupted");
}
