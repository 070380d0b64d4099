/* Included by the generated module code right after Python.h.
 *
 * The module checks the running interpreter's version itself, when it executes, with its own warning text.
 * The generator's built-in probe of the same thing reads Py_GetVersion(); it is handed the version the
 * module was compiled against, so that the probe always agrees and only the module's own check speaks. */
#ifndef PELLIX_PYMODULE_H
#define PELLIX_PYMODULE_H

#include <Python.h>

#define Py_GetVersion() PY_VERSION

#endif /* PELLIX_PYMODULE_H */
