#!/usr/bin/env bash
# Builds a signed update release of an installed application folder:
#   <out>/tivli-desktop-<version>-<target>.tar.gz   the folder's content (bin/, share/, ...)
#   <out>/tivli-desktop-<version>-<target>.tar.gz.minisig
#   <out>/latest.json                               the update manifest
# Publish all three under --base-url; the application reads <base>/latest.json when its
# update endpoint points there.
set -euo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: make-release.sh --app-dir DIR --version VERSION --base-url URL --secret-key FILE --out DIR
                       [--notes TEXT | --notes-file FILE] [--target TARGET] [--pub-date RFC3339]
                       [--public-key FILE]

  --app-dir     installed application folder, e.g. the prefix of
                `cmake --install build --prefix DIR`; must hold bin/tivli-desktop
  --version     the release's semantic version, e.g. 0.4.0
  --base-url    address the archive is published under (the archive's url in latest.json
                is BASE-URL/ARCHIVE-NAME)
  --secret-key  minisign secret key (asks for its password when it has one)
  --public-key  optional: verify the fresh signature with this minisign public key file
  --target      platform key, default linux-<machine> (linux-x86_64, linux-aarch64)
USAGE
  exit 2
}

app_dir="" version="" base_url="" secret_key="" out="" notes="" has_notes=0 target="" pub_date="" public_key=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --app-dir) app_dir=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --secret-key) secret_key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; has_notes=1; shift 2 ;;
    --notes-file) notes=$(cat -- "$2"); has_notes=1; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --pub-date) pub_date=$2; shift 2 ;;
    --public-key) public_key=$2; shift 2 ;;
    -h|--help) usage ;;
    *) echo "make-release.sh: unknown argument: $1" >&2; usage ;;
  esac
done
[[ -n $app_dir && -n $version && -n $base_url && -n $secret_key && -n $out ]] || usage

die() { echo "make-release.sh: $*" >&2; exit 1; }

[[ $version =~ ^v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] \
  || die "not a semantic version: $version"
[[ -d $app_dir ]] || die "no such folder: $app_dir"
[[ -x $app_dir/bin/tivli-desktop ]] || die "$app_dir/bin/tivli-desktop is missing or not executable"
[[ -r $secret_key ]] || die "cannot read the secret key: $secret_key"
command -v minisign >/dev/null || die "minisign is not installed (Debian package minisign)"
command -v node >/dev/null || die "node is needed to write latest.json"

if [[ -z $target ]]; then
  case "$(uname -m)" in
    x86_64|amd64) target=linux-x86_64 ;;
    aarch64|arm64) target=linux-aarch64 ;;
    *) die "unknown machine $(uname -m); pass --target" ;;
  esac
fi
[[ -n $pub_date ]] || pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)

# The installer refuses links that leave the folder; fail here rather than on users' machines.
app_real=$(realpath -- "$app_dir")
while IFS= read -r -d '' link; do
  dest=$(readlink -- "$link")
  [[ $dest != /* ]] || die "absolute link in the application folder: $link -> $dest"
  resolved=$(realpath -m -- "$(dirname -- "$link")/$dest")
  [[ $resolved == "$app_real" || $resolved == "$app_real"/* ]] || die "link leaves the application folder: $link -> $dest"
done < <(find "$app_real" -type l -print0)

mkdir -p -- "$out"
name="tivli-desktop-${version#v}-${target}.tar.gz"
archive="$out/$name"
rm -f -- "$archive" "$archive.minisig"

# Reproducible: sorted names, no owners, no gzip timestamp.
tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -C "$app_real" -cf - . | gzip -n -9 > "$archive"

minisign -S -s "$secret_key" -m "$archive" -x "$archive.minisig" \
  -t "tivli-desktop ${version#v} ${target} ${pub_date}" >/dev/null
if [[ -n $public_key ]]; then
  minisign -V -q -p "$public_key" -m "$archive" -x "$archive.minisig" || die "the signature does not verify with $public_key"
fi

signature=$(base64 -w0 < "$archive.minisig")
url="${base_url%/}/$name"

VERSION="${version#v}" NOTES="$notes" HAS_NOTES="$has_notes" PUB_DATE="$pub_date" TARGET="$target" \
URL="$url" SIGNATURE="$signature" node -e '
  const e = process.env;
  const m = { version: e.VERSION };
  if (e.HAS_NOTES === "1") m.notes = e.NOTES;
  m.pub_date = e.PUB_DATE;
  m.platforms = { [e.TARGET]: { url: e.URL, signature: e.SIGNATURE } };
  process.stdout.write(JSON.stringify(m, null, 2) + "\n");
' > "$out/latest.json"

echo "$archive"
echo "$archive.minisig"
echo "$out/latest.json"
