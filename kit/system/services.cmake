# Settings registry, reports, files, threads, platform services and the driver database.
list(APPEND KIT_SYSTEM_SOURCES
  qxReportMemory.cpp
  qxTextScan.cpp
  qxFileSearch.cpp
  qxIniDialect.cpp
  qxDriverDatabaseRules.cpp
  qxDriverDatabaseBuiltIn.cpp
  qxReplaceFile.cpp
  qxFile.cpp
  qxMemoryFile.cpp
  qxMediaFile.cpp
  qxRegistry.cpp
  qxThread.cpp
  qxQueue.cpp
  qxTimer.cpp
  qxServicesSettings.cpp
  qxCpuInfo.cpp
  qxWin32Services.cpp
  qxPluginHelper.cpp
  qxDriverDatabase.cpp
  qxProgramFile.cpp
  qxElfFile.cpp
)
list(APPEND KIT_SYSTEM_LIBS platform_win32)
