# System memory and the malloc memory pool.
list(APPEND KIT_SYSTEM_SOURCES
  qxSystemMemory.cpp
  qxSystemMemoryWin32.cpp
  qxMallocMemoryPool.cpp
)
