/*
 * Runs the context build on a pthread with an enlarged stack and blocks until it ends; a Job on
 * the caller's stack carries the arguments in and the result out.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <exception>

namespace selvane::app {
namespace {

struct Job {
  const shell::EmbeddedAssets* assets;
  const shell::IconRgba* icon;
  Result<shell::AppContext> result = fail("the application context was not built");
};

void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception leaving a thread's start routine would end the whole process, so it is stored as
  // an error instead.
  try {
    job->result = shell::build_app_context(*job->assets, *job->icon);
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  }
  return nullptr;
}

}  // namespace

Result<shell::AppContext> build_context_on_big_stack(const shell::EmbeddedAssets& assets,
                                                     const shell::IconRgba& icon) {
  Job job{&assets, &icon};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, build, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail("unable to create thread with 8MiB stack");
  // The thread uses `job` in this stack frame, so returning before the join would leave it with
  // dangling pointers.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace selvane::app
