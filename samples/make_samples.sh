#!/usr/bin/env bash
# Makes the demo samples in this folder: a few seconds of a quiet chord in
# each format, fully tagged by ffmpeg; the M4A also carries grouping,
# composer, disk, bpm and a small PNG cover. The files are committed; run this
# only to change them. Needs ffmpeg.
set -euo pipefail
cd "$(dirname "$0")"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
sound="aevalsrc=0.02*sin(2*PI*262*t)+0.02*sin(2*PI*330*t)+0.02*sin(2*PI*392*t):s=8000:d=3"
common=(-ac 1 -fflags +bitexact -flags:a +bitexact
        -metadata "artist=The Sample Band" -metadata "album=Demo Tapes" -metadata date=2024
        -metadata genre=Ambient)
# ffmpeg writes an MP3 comment as a user text frame, not as the comment frame
# that readers show, so only the other formats get one.
comment=(-metadata "comment=made by make_samples.sh")

# A 16x16 PNG cover: a gradient, so it is more than one colour.
ff -f lavfi -i "gradients=s=16x16:c0=0xcc3333:c1=0x3333cc:n=2,format=rgb24" -frames:v 1 cover.png

ff -f lavfi -i "$sound" -i cover.png -map 0:a -map 1:v -c:a aac -b:a 16k -c:v copy \
   -disposition:v attached_pic "${common[@]}" "${comment[@]}" -metadata "title=Morning Chord" -metadata track=1 \
   -metadata "grouping=Chords" -metadata "composer=A. Composer" -metadata disc=1 \
   -metadata tmpo=96 sample.m4a
ff -f lavfi -i "$sound" -c:a libmp3lame -b:a 16k -id3v2_version 4 "${common[@]}" \
   -metadata "title=Noon Chord" -metadata track=2 sample.mp3
ff -f lavfi -i "$sound" -c:a flac -sample_fmt s16 -compression_level 12 "${common[@]}" "${comment[@]}" \
   -metadata "title=Evening Chord" -metadata track=3 sample.flac
ff -f lavfi -i "$sound" -c:a libvorbis -q:a 0 "${common[@]}" "${comment[@]}" \
   -metadata "title=Night Chord" -metadata track=4 sample.ogg
rm cover.png
