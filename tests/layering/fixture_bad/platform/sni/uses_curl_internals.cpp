// An adapter that reaches into another adapter's internals, beside what it may use.
#include "platform/sni/uses_curl_internals.h"

#include "app/quality_style.h"
#include "platform/curl/curl_http_session.h"
#include "platform/icon/title_icon.h"
#include "platform/status_item.h"
