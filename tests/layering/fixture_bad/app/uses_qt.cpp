// The core never sees a toolkit: the layering check must refuse this.
#include <QString>
