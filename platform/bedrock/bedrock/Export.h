#pragma once

// bedrock is one shared library per process: its state (main thread, timer
// manager, setting groups) must be one copy for the program and every library
// it loads. Only what carries this mark leaves libbedrock.so.
#define BEDROCK_API __attribute__((visibility("default")))
