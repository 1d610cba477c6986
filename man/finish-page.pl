#!/usr/bin/perl
# finish-page.pl [--japanese] < PAGE.roff > PAGE
# Finishes a manual page as scdoc writes it.
#
# Words are not hyphenated: the man macros turn hyphenation back on after
# scdoc's own request, and a name such as EEPROM or a device path cut in two
# reads wrongly.
#
# With --japanese, groff is made to fill and break Japanese text. It breaks
# lines only at spaces, and Japanese has none: a sentence longer than the
# page gives "can't break line" and runs off the right edge, and a line break
# in the source becomes a space in the middle of a sentence. So the zero-width
# break point \: goes between Japanese characters (never after opening or
# before closing punctuation, so that no line starts with "、" or ends with
# "（"), also after a Japanese comma or full stop before a Latin word, and a text line that ends in a Japanese character is joined to the
# text line after it (\c), so that the source may be wrapped anywhere. The
# NAME section and code blocks are left as they are.
use strict;
use warnings;
use utf8;
use open qw(:std :encoding(UTF-8));

my $japanese = @ARGV && $ARGV[0] eq '--japanese';

my $cjk = qr/[\p{Han}\p{Hiragana}\p{Katakana}ー〜・、。，．：（）「」『』【】]/;
my $opening = qr/[（「『【]/;
my $closing = qr/[、。，．：）」』】ー]/;

sub is_text { my ($line) = @_; return $line ne '' && $line !~ /^[.']/; }

my @lines = <STDIN>;
chomp @lines;
my @out;
my $in_name = 0;
my $in_code = 0;
for my $i (0 .. $#lines) {
  my $line = $lines[$i];
  # The NAME section is read by mandb for whatis and apropos, which know no
  # break points; its line has spaces enough.
  $in_name = $1 eq '名前' if $line =~ /^\.SH\s+(\S+)/;
  # A code block is shown line for line: nothing is joined or broken there.
  $in_code = 1 if $line =~ /^\.nf\b/;
  $in_code = 0 if $line =~ /^\.fi\b/;
  if ($japanese && !$in_name && !$in_code && is_text($line)) {
    $line =~ s/((?!$opening)$cjk)(?=(?!$closing)$cjk)/$1\\:/g;
    # After a comma or a full stop a Latin word may start the next line too
    # ("…、station、port、…" lists names without spaces).
    $line =~ s/([、。，．])(?=[A-Za-z0-9\/\\])/$1\\:/g;
    if ($i < $#lines && is_text($lines[$i + 1]) && $line =~ /($cjk)$/) {
      my $last = $1;
      (my $next = $lines[$i + 1]) =~ s/^(\\f[BIR])+//;
      my $break = $last !~ $opening && $next !~ /^$closing/;
      $line .= ($break ? '\:' : '') . '\c';
    }
  }
  push @out, $line;
  push @out, '.nh' if $line =~ /^\.TH /;
}
print "$_\n" for @out;
