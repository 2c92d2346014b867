#pragma once

/// Marks a function of the native programming interface: exported from the
/// shared library, which is otherwise built with hidden visibility.
#define GLYPHMINT_API __attribute__((visibility("default")))
