// The data that `tavrel-cli serve` serves, each a writer's bytes for the
// device book: /metrics, /devices (JSON, ?format=csv), /sd, /healthz and
// /favicon.ico. All read only.
#pragma once

class ServeSite;

void addDataRoutes(ServeSite& serve);
