# What scripts/test.sh and scripts/run.sh share about building, sourced by both from the checkout's root: the
# compiler cache's settings, and the optimised tree's configuration. The cache keys on every compiler flag
# (-Werror among them), so the two configure build/release alike: either script, in this clone or in one
# beside it, is served from what the other compiled.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmora-ccache}
# The cache keys on paths relative to the checkout, so a clone at another path (CI's, a second worktree) reuses
# what an earlier one compiled; without these every absolute path, and the build folder, made each clone miss.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# A compile the cache does not hold takes its list of included files from the compiler's own dependency file
# (ninja asks for one anyway) instead of running the preprocessor once more first: 4 % of every compile of a
# cold build.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
release_tree_options=(-G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON -DVELMORA_WERROR=ON)
