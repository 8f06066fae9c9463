#!/usr/bin/env bash
# Writes the seed inputs of tavrel_fuzz_sofa: small SOFA files of the shape the renderer takes (two ears,
# 200 taps at 44.1 kHz, four directions), made from text with ncgen (Debian package netcdf-bin):
#   plain.sofa      Data.IR only
#   variants.sofa   two intensity variants (Data.CFIR, Data.CFlist) and the minimum-phase versions of
#                   both kinds (Data.MPIR, Data.MPCFIR)
#   cartesian.sofa  source positions given as x, y, z
#   48k.sofa        recorded at 48 kHz, which the renderer refuses
#   uneven.sofa     optional arrays that do not fit: three list entries for two variants, one set of
#                   minimum-phase variants (the plain responses load without them)
# The seeds in slow/ are inputs the fuzzer found, kept so that every run meets them again (fuzz/run.sh
# reads them once each before it fuzzes):
#   loops-*.sofa                damaged files on which libmysofa never finishes: the plug-in's reader
#                               uses up its CPU-time budget on each, and the fuzz program refuses them
#                               as the plug-in does
#   refused-after-seconds.sofa  a damaged file that libmysofa seeks through for about ten seconds
#                               before it refuses it: read twice, it must still end within the time-out
#   fuzz/make-sofa-seeds.sh
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/seeds/tavrel_fuzz_sofa"
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# count values of a known pattern of taps, shifted by kind
values() {
    awk -v n="$1" -v k="$2" 'BEGIN { for (i = 0; i < n; ++i) printf "%s%g", (i ? "," : ""), ((i * 7 + k) % 13 - 6) / 8 }'
}

# name, position type, positions, extra dimensions, extra variables, extra data
write() {
    cat > "$scratch/$1.cdl" <<CDL
netcdf seed {
dimensions:
  I = 1 ; C = 3 ; R = 2 ; E = 1 ; N = 200 ; M = 4 ; $4
variables:
  double ListenerPosition(I, C) ; ListenerPosition:Type = "cartesian" ; ListenerPosition:Units = "metre" ;
  double ReceiverPosition(R, C, I) ; ReceiverPosition:Type = "cartesian" ; ReceiverPosition:Units = "metre" ;
  double SourcePosition(M, C) ; SourcePosition:Type = "$2" ; SourcePosition:Units = "degree, degree, metre" ;
  double EmitterPosition(E, C, I) ; EmitterPosition:Type = "cartesian" ; EmitterPosition:Units = "metre" ;
  double ListenerUp(I, C) ;
  double ListenerView(I, C) ; ListenerView:Type = "cartesian" ; ListenerView:Units = "metre" ;
  double Data.IR(M, R, N) ;
  double Data.SamplingRate(I) ; Data.SamplingRate:Units = "hertz" ;
  double Data.Delay(I, R) ;
  $5
  :Conventions = "SOFA" ; :Version = "1.0" ; :SOFAConventions = "SimpleFreeFieldHRIR" ;
  :SOFAConventionsVersion = "1.0" ; :DataType = "FIR" ; :RoomType = "free field" ;
  :APIName = "seed" ; :APIVersion = "1" ; :Title = "seed" ; :AuthorContact = "" ;
  :Organization = "" ; :License = "test" ; :DateCreated = "2024-01-01" ; :DateModified = "2024-01-01" ;
data:
  ListenerPosition = 0, 0, 0 ;
  ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;
  SourcePosition = $3 ;
  EmitterPosition = 0, 0, 0 ;
  ListenerUp = 0, 0, 1 ;
  ListenerView = 1, 0, 0 ;
  Data.IR = $(values 1600 1) ;
  Data.SamplingRate = ${RATE:-44100} ;
  Data.Delay = 0, 0 ;
  $6
}
CDL
    ncgen -k nc4 -o "$out/$1.sofa" "$scratch/$1.cdl"
}

ring="0, 0, 1.2, 90, 0, 1.2, 180, 0, 1.2, 270, 0, 1.2"
write plain spherical "$ring" "" "" ""
write variants spherical "$ring" "Var = 2 ;" \
    "double Data.MPIR(M, R, N) ; double Data.CFIR(Var, M, R, N) ; double Data.MPCFIR(Var, M, R, N) ; double Data.CFlist(Var) ;" \
    "Data.MPIR = $(values 1600 2) ; Data.CFIR = $(values 3200 3) ; Data.MPCFIR = $(values 3200 4) ; Data.CFlist = 1, 2 ;"
write cartesian cartesian "1.2, 0, 0, 0, 1.2, 0, -1.2, 0, 0, 0, -1.2, 0" "" "" ""
RATE=48000 write 48k spherical "$ring" "" "" ""
write uneven spherical "$ring" "Var = 2 ; Lst = 3 ;" \
    "double Data.MPIR(M, R, N) ; double Data.CFIR(Var, M, R, N) ; double Data.MPCFIR(M, R, N) ; double Data.CFlist(Lst) ;" \
    "Data.MPIR = $(values 1600 2) ; Data.CFIR = $(values 3200 3) ; Data.MPCFIR = $(values 1600 4) ; Data.CFlist = 1, 2, 3 ;"
ls -l "$out"
