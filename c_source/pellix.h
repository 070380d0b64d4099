/* The handle API for C programs (C11): gcc -std=c11 app.c $(pkg-config --cflags --libs pellix). The camera
 * handle and frame pointers come back through pointer out-parameters, Pellix_open(&handle, &cfg, 0) and
 * Pellix_readImage(handle, &frame); every record, status code and function is that of PellixLib.h. */
#ifndef PELLIX_H
#define PELLIX_H

#include "PellixLib.h"

#endif /* PELLIX_H */
