#pragma once

#include "platform/qt/qt_main_thread.h"
#include "platform/sni/sni_status_item.h"
