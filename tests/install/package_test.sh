#!/bin/bash
# Builds the Debian packages from the build folder with CPack and checks them
# as a user's system would meet them: the four packages with their version,
# maintainer, section, description and Depends; the files each carries; the
# library's SONAME against its package name; stripped binaries; copyright and
# changelog in each; the metainfo; and lintian without errors.
# Usage: package_test.sh BUILD_DIR VERSION LIBDIR (the library folder below
# the prefix, e.g. lib or lib/x86_64-linux-gnu)
# Exits 77 (skipped) when dpkg-deb is not installed.
set -u
build=$1
version=$2
libdir=$3
major=${version%%.*}

if ! command -v dpkg-deb >/dev/null; then
    echo "SKIPPED: dpkg-deb is not installed, so no Debian package can be built or checked"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
synopses=''
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
fi

arch=$(dpkg --print-architecture)
library=libzarn$major
declare -A packages=(
    [$library]="usr/$libdir/libzarn.so.$major usr/$libdir/libzarn.so.$version"
    [libzarn-dev]="usr/include/zarn/zarn.h usr/include/zarn/zarn_results.h usr/include/zarn/zarn_handlers.h
        usr/$libdir/libzarn.so usr/$libdir/pkgconfig/zarn.pc usr/$libdir/cmake/zarn/zarnConfig.cmake
        usr/$libdir/cmake/zarn/zarnConfigVersion.cmake usr/$libdir/cmake/zarn/zarnTargets.cmake"
    [zrn]="usr/bin/zrn usr/share/man/man1/zrn.1.gz usr/share/bash-completion/completions/zrn
        usr/share/thumbnailers/zarn.thumbnailer"
    [zarn-player]="usr/bin/zarn-player usr/share/man/man1/zarn-player.1.gz
        usr/share/applications/zarn-player.desktop usr/share/icons/hicolor/128x128/apps/zarn-player.png
        usr/share/mime/packages/zarn-player.xml usr/share/metainfo/zarn-player.metainfo.xml
        usr/share/doc/zarn/README.md"
)
declare -A depends=(
    [$library]="libc6 libvpx libasound2 libvorbisidec1 libyuv"
    [libzarn-dev]="$library (= $version)"
    [zrn]="libc6 libpng16-16"
    [zarn-player]="$library libwxgtk3.2 libwxgtk-gl3.2 libglew"
)

for package in "${!packages[@]}"; do
    deb="$work/${package}_${version}_$arch.deb"
    if [[ ! -f $deb ]]; then
        fail "$package: no ${deb##*/} among: $(ls "$work"/*.deb 2>/dev/null | xargs -n1 basename | tr '\n' ' ')"
        continue
    fi
    # Control fields.
    [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "$package: Package field"
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package: Version $(dpkg-deb -f "$deb" Version)"
    [[ $(dpkg-deb -f "$deb" Maintainer) == *"<"*@*">" ]] || fail "$package: Maintainer"
    [[ -n $(dpkg-deb -f "$deb" Section) ]] || fail "$package: no Section"
    description=$(dpkg-deb -f "$deb" Description)
    [[ $(wc -l <<<"$description") -ge 2 ]] || fail "$package: Description has no long text: $description"
    synopses+="$(head -n 1 <<<"$description")"$'\n'
    [[ $(sed -n 2p <<<"$description") != " ." ]] || fail "$package: the long description starts empty"
    package_depends=$(dpkg-deb -f "$deb" Depends)
    for wanted in ${depends[$package]}; do
        [[ $package_depends == *"$wanted"* ]] || fail "$package: Depends lacks $wanted: $package_depends"
    done

    # Contents: the expected files, each package's copyright and changelog.
    dpkg-deb -x "$deb" "$work/root-$package"
    root=$work/root-$package
    for file in ${packages[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
        [[ -e $root/$file || -L $root/$file ]] || fail "$package: lacks /$file"
    done
    # No file of another package, nothing outside /usr.
    if find "$root" -mindepth 1 -maxdepth 1 ! -name usr | grep -q .; then
        fail "$package: files outside /usr: $(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)"
    fi
    # Every ELF file stripped of its symbol table and debug information.
    while IFS= read -r -d '' file; do
        if head -c 4 "$file" | grep -q $'\x7fELF'; then
            if readelf -S "$file" | grep -Eq '\.(symtab|debug_info)'; then
                fail "$package: /${file#"$root"/} is not stripped"
            fi
        fi
    done < <(find "$root" -type f -print0)
done

# Each package has a synopsis of its own.
[[ $(sort -u <<<"$synopses" | sed '/^$/d' | wc -l) -eq ${#packages[@]} ]] ||
    fail "the packages share a synopsis: $synopses"

# The library's package is named after its SONAME.
soname=$(readelf -d "$work/root-$library/usr/$libdir/libzarn.so.$version" 2>/dev/null |
    sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname == "libzarn.so.$major" ]] || fail "SONAME is '$soname', the package $library"
[[ $(dpkg-deb -f "$work/${library}_${version}_$arch.deb" Package) == "${soname%%.so.*}$major" ]] ||
    fail "the package name does not follow the SONAME $soname"

# The player's metainfo and desktop entry as software centres read them.
metainfo=$work/root-zarn-player/usr/share/metainfo/zarn-player.metainfo.xml
if command -v appstreamcli >/dev/null && [[ -f $metainfo ]]; then
    # The id is the desktop entry's long-standing file name, not a reversed
    # domain: users' file associations name it.
    appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$metainfo" ||
        fail "appstreamcli refuses the metainfo"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release entry for $version"
fi

desktop=$work/root-zarn-player/usr/share/applications/zarn-player.desktop
if command -v desktop-file-validate >/dev/null && [[ -f $desktop ]]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
fi
# The thumbnailer entry that file managers read.
thumbnailer=$work/root-zrn/usr/share/thumbnailers/zarn.thumbnailer
for line in '[Thumbnailer Entry]' 'TryExec=zrn' 'Exec=zrn thumbnail -s %s %i %o' 'MimeType=video/x-zarn;'; do
    grep -qxF "$line" "$thumbnailer" || fail "zarn.thumbnailer lacks the line '$line'"
done

if command -v lintian >/dev/null; then
    if ! lintian --fail-on error --tag-display-limit 0 "$work"/*.deb >"$work/lintian.log" 2>&1; then
        cat "$work/lintian.log"
        fail "lintian reports errors"
    else
        echo "lintian: no errors; its other tags:"
        cat "$work/lintian.log"
    fi
else
    echo "NOTE: lintian is not installed; the packages were not checked with it"
fi

if ((failures > 0)); then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "packages checked: $(cd "$work" && ls ./*.deb | tr '\n' ' ')"
