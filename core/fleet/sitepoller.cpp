#include "core/fleet/sitepoller.h"

#include "core/link/linkio.h"
#include "core/linklog/linklog.h"

SitePoller::~SitePoller() = default;
