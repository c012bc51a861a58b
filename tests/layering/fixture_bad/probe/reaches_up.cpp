// A probe that reaches into the delegate: the layering check must refuse it.
#include "app/app_delegate.h"
