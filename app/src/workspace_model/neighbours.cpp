/*
 * Holds two process-wide tables, each created empty on first use.
 */
#include "workspace_model/neighbours.h"

namespace orvo::workspace_model {

Neighbours& neighbours() {
  static Neighbours n;
  return n;
}

ViewPieces& view_pieces() {
  static ViewPieces p;
  return p;
}

}  // namespace orvo::workspace_model
