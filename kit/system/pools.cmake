# System memory and the malloc memory pool.
list(APPEND KIT_SYSTEM_SOURCES
  qxSystemMemory.cpp
  qxSystemMemoryWin32.cpp
  qxMallocMemoryPool.cpp
)
# The arena pool (the default root pool) and the raw-block pools.
list(APPEND KIT_SYSTEM_SOURCES
  qxArenaMemoryPool.cpp
  qxArenaAllocator.cpp
  qxArenaHeapCheck.cpp
  qxArenaPurge.cpp
  qxArenaThreadCache.cpp
)
list(APPEND KIT_SYSTEM_SOURCES
  qxStackMemoryPool.cpp
  qxFixedSizeMemoryPool.cpp
  qxBlockMemoryPool.cpp
)
