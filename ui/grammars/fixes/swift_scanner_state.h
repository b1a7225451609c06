/* tree-sitter-swift 0.7.1 makes its scanner state with calloc(0, size),
 * which gives no room for the state it then writes. Included before its
 * scanner.c: after <stdlib.h>, so the declaration stays as it is, every
 * call asks for at least one element. */
#include <stdlib.h>
#define calloc(count, size) calloc((count) ? (count) : 1, (size))
