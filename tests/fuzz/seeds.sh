# The seed inputs of each fuzz target, for tests/fuzz/run-target.sh and
# tools/fuzz.sh: its own seeds (tests/fuzz/seeds/NAME), the tests' fixtures
# and the sample board's files that are inputs of its kind, and the inputs
# kept from crashes (tests/fuzz/regressions/NAME). Sourced; $1 of FuzzSeeds
# is the target, $2 the source tree; prints one path a line.
FuzzSeeds() {
  local name=$1 top=$2 fixtures=$2/tests/fixtures/dropfiles
  local own=$top/tests/fuzz/seeds/$name kept=$top/tests/fuzz/regressions/$name
  [[ -d $own ]] && find "$own" -type f
  [[ -d $kept ]] && find "$kept" -type f
  case $name in
    config) find "$top/sample" -iname 'velmora.cfg' ;;
    doorsys) ls "$fixtures"/DOOR.SYS "$fixtures"/door-* "$top"/sample/NODE1/DOOR.SYS ;;
    dorinfo) ls "$fixtures"/DORINFO1.DEF "$fixtures"/dorinfo-* ;;
    chain) ls "$fixtures"/CHAIN.TXT "$fixtures"/chain-* ;;
    tribbs) ls "$fixtures"/TRIBBS.SYS "$fixtures"/tribbs-* ;;
    callinfo) ls "$fixtures"/CALLINFO.BBS "$fixtures"/callinfo-* ;;
    sfdoors) ls "$fixtures"/SFDOORS.DAT "$fixtures"/sfdoors-* ;;
    door32) ls "$fixtures"/DOOR32.SYS "$fixtures"/door32-* ;;
    bbsdev) ls "$fixtures"/BBSDEV.DRP "$fixtures"/bbsdev-* ;;
    sponsor) find "$top/sample" -name 'Velmora.Dat' ;;
    display) find "$top/sample/screens" -iname 'appeal.*' ;;
  esac 2>/dev/null
  return 0
}
