#!/usr/bin/env bash
# Installs the npm packages of the Node.js receiver recipes
# (examples/receiver/frameworks/package.json) into BUILD_DIR/e2e-node, where
# the receiver end-to-end tests look for them. The Debian packages those
# tests need come from apt: nginx-light php-fpm apache2 libapache2-mod-php
# golang-go python3-flask python3-aiohttp nodejs npm (.ci/run installs them).
#
#   tests/e2e/receivers_setup.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: receivers_setup.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
target=$build/e2e-node
mkdir -p "$target"
cp "$here/../../examples/receiver/frameworks/package.json" "$target/"
# The versions are pinned in package.json; the cache stays in the build dir.
npm install --prefix "$target" --no-audit --no-fund --no-save \
  --cache "$build/e2e-npm-cache" --loglevel=error
for module in busboy express formidable multer; do
  [ -d "$target/node_modules/$module" ] ||
    { echo "receivers_setup: npm left out $module" >&2; exit 1; }
done
echo "receivers_setup: busboy, express, formidable and multer in $target/node_modules"
