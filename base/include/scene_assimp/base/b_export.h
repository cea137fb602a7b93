// Symbol visibility of the SDK's shared libraries. base1 and scene are built
// with hidden visibility, so a function or class is exported only when its
// declaration sits between BASE_PUBLIC_BEGIN and BASE_PUBLIC_END: every public
// header opens the pair after '#pragma once' and closes it at its end. What
// only the sources declare (their private headers, helper classes) stays
// inside the library; examples/install_check.sh fails when it leaks out.
#pragma once

#define BASE_PUBLIC_BEGIN _Pragma("GCC visibility push(default)")
#define BASE_PUBLIC_END _Pragma("GCC visibility pop")
// For the private classes nested in exported ones (an Impl behind a public
// class), which would otherwise take the enclosing class's visibility.
#define BASE_INTERNAL __attribute__((visibility("hidden")))
