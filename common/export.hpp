#pragma once

// The core is built with hidden visibility; everything the bindings or tests use is exported.
#define PELMORA_API __attribute__((visibility("default")))
