/* The descriptor of one scripted control. Python callers build arrays of it with ctypes, so its layout is
 * part of the library's interface. */
#ifndef PELLIX_CONFIG_PARSER_H
#define PELLIX_CONFIG_PARSER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Control {
    int64_t min;
    int64_t max;
    int32_t step;
    int64_t def;
    uint32_t flags;
    char name[128];
    char func[128];
    char *code;
} Control;

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_CONFIG_PARSER_H */
