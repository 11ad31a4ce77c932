#pragma once

#include "core/TaskServer.h"

// Sizes the global pool for a test and stops it afterwards.
class PoolThreads {
 public:
  explicit PoolThreads(long n) { js::SetupTaskServer(js::GlobalTaskServer, n, n); }
  ~PoolThreads() { js::CleanupGlobalTaskServer(); }
  PoolThreads(const PoolThreads&) = delete;
  PoolThreads& operator=(const PoolThreads&) = delete;
};
