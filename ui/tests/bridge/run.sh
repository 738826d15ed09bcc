#!/bin/sh
# Runs the fleet bridge tests (Chromium at /usr/bin/chromium, or $CHROMIUM_PATH)
# and the fleet stub's own tests. Needs `npm ci` in ui/ for playwright-core.
set -e
cd "$(dirname "$0")/../../.."
node --test ui/tests/bridge/ tools/fleet-stub/test/
