/*
 * Starts pthreads with a fixed stack size and joins them again. CreateThread packs the start
 * function, its argument and an optional nice value into a heap record; launch_thread, the first
 * code on the new thread, copies and frees that record before it calls the start function.
 * CleanupThread joins through the heap-held pthread_t and then frees it, so a handle must be
 * passed to it only once.
 */
#include "core/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace js {
namespace {

constexpr size_t kStackBytes = 4194304;

struct Launch {
  void* (*start)(void*);
  void* argument;
  bool set_nice;
  int nice;
};

void* launch_thread(void* record) {
  const Launch launch = *static_cast<Launch*>(record);
  delete static_cast<Launch*>(record);
  if (launch.set_nice) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), launch.nice);
  return launch.start(launch.argument);
}

}  // namespace

void* CreateThread(void* (*start)(void*), void* argument, long priority) {
  if (start == nullptr) return nullptr;
  auto* launch = new (std::nothrow) Launch{start, argument, false, 0};
  auto* handle = new (std::nothrow) pthread_t;
  pthread_attr_t attributes;
  bool ok = launch != nullptr && handle != nullptr;
  const bool have_attributes = ok && pthread_attr_init(&attributes) == 0;
  ok = have_attributes && pthread_attr_setstacksize(&attributes, kStackBytes) == 0;
  if (ok && priority != 0) {
    // Linux threads carry their own nice value; the new thread sets it before it starts its work.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // -1 is also a legal nice value, so only errno, cleared beforehand, tells a failure.
    if (current != -1 || errno == 0) {
      const long wanted = current + std::clamp(priority, -40L, 40L);
      launch->nice = static_cast<int>(std::clamp(wanted, -19L, 19L));
      launch->set_nice = true;
    }
  }
  ok = ok && pthread_create(handle, &attributes, launch_thread, launch) == 0;
  if (have_attributes) pthread_attr_destroy(&attributes);
  if (!ok) {
    // No thread exists on this path, so the record still belongs here; after a successful
    // pthread_create the new thread frees it.
    delete launch;
    delete handle;
    return nullptr;
  }
  return handle;
}

void CleanupThread(void* handle) {
  if (handle == nullptr) return;
  auto* thread = static_cast<pthread_t*>(handle);
  pthread_join(*thread, nullptr);
  delete thread;
}

}  // namespace js
