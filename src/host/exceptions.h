// try, catch and throw, in a build with exceptions or without them (the DOS
// build). Without them, memory that runs out ends the program where new
// fails, with "malloc error" and status 2: nothing is ever thrown, and the
// handlers, which still compile, never run.
#pragma once

#include <cstdlib>
#include <new>

#if defined(__cpp_exceptions)
#define VEMRO_TRY try
#define VEMRO_CATCH(declaration) catch (declaration)
#define VEMRO_THROW_BAD_ALLOC() throw std::bad_alloc()
#define VEMRO_RETHROW() throw
#else
#define VEMRO_TRY if (true)
#define VEMRO_CATCH(declaration) else if (false)
// What new does when it fails.
#define VEMRO_THROW_BAD_ALLOC() std::__throw_bad_alloc()
#define VEMRO_RETHROW() std::abort()
#endif
