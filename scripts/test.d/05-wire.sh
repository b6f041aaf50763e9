#!/usr/bin/env bash
# The page's declaration of the wire is the one the native side writes.
exec bash "$(dirname "$0")/../check_wire.sh"
