#include "core/fleet/sitepoller.h"

#include "core/link/linkio.h"

SitePoller::~SitePoller() = default;
